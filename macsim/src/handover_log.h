#pragma once
// The record of every text handed to Messages, one JSON line each:
// {"service","recipient","text","at","outcome"}. Tests count duplicates with it.

#include <filesystem>
#include <string>
#include <vector>

#include "send_script.h"

namespace macsim {

struct Handover {
  std::string service;
  std::string recipient;
  std::string text;
  std::string at;       // UTC, milliseconds, "Z"
  std::string outcome;  // sent, delivered, error, fail, hang, silent, denied
};

// The current time as 2006-01-02T15:04:05.000Z.
std::string isoNow();

// Appends one line; the write is a single append so concurrent senders
// never interleave inside a line.
// `outcome` tells what the simulated Messages did with it.
bool appendHandover(const std::filesystem::path& log, const SendRequest& req, const std::string& outcome);

// All hand-overs so far; lines that do not parse are skipped.
std::vector<Handover> readHandovers(const std::filesystem::path& log);

}  // namespace macsim
