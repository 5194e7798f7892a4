#pragma once
// Where the simulated Mac lives and the files its stand-ins share.

#include <filesystem>
#include <string>

namespace macsim {

// Files of the simulator's own inside a root.
struct RootFiles {
  std::filesystem::path root;
  std::filesystem::path dir() const { return root / "macsim"; }
  std::filesystem::path scenario() const { return dir() / "scenario.json"; }
  std::filesystem::path scenarioLock() const { return dir() / "scenario.lock"; }
  std::filesystem::path handovers() const { return dir() / "handovers.jsonl"; }
  std::filesystem::path launchd() const { return dir() / "launchd.json"; }
  std::filesystem::path home() const { return root / "Users" / "tester"; }
  std::filesystem::path defaultChatDB() const { return home() / "Library" / "Messages" / "chat.db"; }
};

// The root a stand-in runs in: QUILLPOST_SYSTEM_ROOT when set, else the
// folder above the stand-in's own place (usr/bin, usr/sbin, bin or sbin).
// Empty when neither tells.
std::filesystem::path findRoot(const char* argv0);

// Folder of the real macOS outputs the stand-ins print.
std::filesystem::path dataDir();

// A data file's whole content; empty when it cannot be read.
std::string readDataFile(const std::string& name);

// A whole file's content, or nothing and false.
bool readFile(const std::filesystem::path& p, std::string& out);

// Writes a file whole through a temporary file and a rename.
bool writeFileAtomic(const std::filesystem::path& p, const std::string& content);

}  // namespace macsim
