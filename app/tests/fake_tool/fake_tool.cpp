// A stand-in for the quillpost tool in the application's tests. Scripted by
// files in $QUILLPOST_FAKE_DIR, per sub-command word (status, doctor, pair,
// unpair, uninstall, run):
//   <cmd>.out    printed on standard output as is
//   <cmd>.exit   the exit code (default 0)
//   <cmd>.sleep  milliseconds to wait before answering
// Every call appends its arguments, tab-separated, to calls.log. `relay run`
// also appends its pid to run.pid, prints run.lines line by line, and, when
// run.hold exists, waits (at most 60 s) for SIGTERM and notes it in
// run.terminated before exiting; when run.gate exists, it waits (at most
// 60 s) for run.go to exist before exiting.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t gTerminated = 0;

void onTerm(int) { gTerminated = 1; }

std::string dir() {
  const char* d = std::getenv("QUILLPOST_FAKE_DIR");
  return d ? d : ".";
}

bool readFile(const std::string& name, std::string& out) {
  std::ifstream in(dir() + "/" + name, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

int readInt(const std::string& name, int fallback) {
  std::string text;
  if (!readFile(name, text)) return fallback;
  try {
    return std::stoi(text);
  } catch (...) {
    return fallback;
  }
}

void append(const std::string& name, const std::string& line) {
  std::ofstream out(dir() + "/" + name, std::ios::app);
  out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, onTerm);
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? "\t" : "") + std::string(argv[i]);
  append("calls.log", joined);
  std::string cmd = argc > 2 ? argv[2] : "none";

  int sleepMs = readInt(cmd + ".sleep", 0);
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));

  if (cmd == "run") {
    append("run.pid", std::to_string(::getpid()));
    std::string lines;
    if (readFile("run.lines", lines)) {
      std::cout << lines << std::flush;
    }
    std::string ignored;
    if (readFile("run.hold", ignored)) {
      for (int i = 0; i < 6000 && !gTerminated; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (gTerminated) append("run.terminated", std::to_string(::getpid()));
    }
    if (readFile("run.gate", ignored)) {
      for (int i = 0; i < 6000 && !readFile("run.go", ignored); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return readInt("run.exit", 0);
  }

  std::string out;
  if (readFile(cmd + ".out", out)) std::cout << out << std::flush;
  return readInt(cmd + ".exit", 0);
}
