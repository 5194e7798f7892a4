// A child program for the process runner's tests:
//   sleep MS | flood BYTES | ignore-term MS | echo-stdin | exit N | stderr TEXT | fork-hold MS
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  long n = argc > 2 ? std::atol(argv[2]) : 0;
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
    return 0;
  }
  if (mode == "flood") {
    std::string chunk(4096, 'x');
    for (long sent = 0; sent < n; sent += 4096) {
      fwrite(chunk.data(), 1, chunk.size(), stdout);
      fwrite(chunk.data(), 1, 100, stderr);
    }
    return 0;
  }
  if (mode == "ignore-term") {
    signal(SIGTERM, SIG_IGN);
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
    return 0;
  }
  if (mode == "echo-stdin") {
    std::cout << std::cin.rdbuf();
    return 0;
  }
  if (mode == "exit") {
    std::cout << "out\n";
    std::cerr << "err\n";
    return static_cast<int>(n);
  }
  if (mode == "fork-hold") {
    // A grandchild keeps the output pipe open after this process is killed.
    if (fork() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(n));
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
    return 0;
  }
  return 2;
}
