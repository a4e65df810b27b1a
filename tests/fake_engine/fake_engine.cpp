// A stand-in engine for the wrapper and process tests. It first reports how
// it was started ("NAME " and its argv[0], then "ARG " and each argument),
// then takes one command per input line:
//   print HEX   writes the bytes written as hex digits, nothing added
//   exit N      ends with exit code N at once
//   hang        stops reading and never ends by itself
//   pid         answers "PID " and its process id
//   fds         answers "FDS" and its open descriptors, each after a blank
//   note P T    appends T and a line feed to the file P, answering nothing
//               (shows what reached it when its output is no longer read)
//   save_at_end P MS
//               makes a later END take MS milliseconds before it appends
//               "saved" and a line feed to the file P (as an engine saves
//               its database at END, before its answer), answering nothing
//   end         (any case) answers "MESSAGE END" and ends with 0
//   anything else is answered "GOT " and the line as it arrived.
// The end of input ends it quietly with 0.
#include <cctype>
#include <chrono>
#include <dirent.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void emit(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) std::_Exit(2);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string open_descriptors() {
  std::string list = "FDS";
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return list;
  const int own = ::dirfd(folder);
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    list += ' ';
    list += entry->d_name;
  }
  ::closedir(folder);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  emit("NAME " + std::string(argc > 0 ? argv[0] : "") + "\n");
  for (int i = 1; i < argc; ++i) emit("ARG " + std::string(argv[i]) + "\n");
  std::string save_path;  // empty: END saves nothing
  int save_millis = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("print ")) {
      emit(from_hex(line.substr(6)));
    } else if (line.starts_with("exit ")) {
      std::_Exit(std::atoi(line.c_str() + 5));
    } else if (line == "hang") {
      for (;;) ::pause();
    } else if (line == "pid") {
      emit("PID " + std::to_string(::getpid()) + "\n");
    } else if (line.starts_with("note ") && line.find(' ', 5) != std::string::npos) {
      const std::size_t blank = line.find(' ', 5);
      std::ofstream(line.substr(5, blank - 5), std::ios::app) << line.substr(blank + 1) << '\n';
    } else if (line.starts_with("save_at_end ") && line.find(' ', 12) != std::string::npos) {
      const std::size_t blank = line.find(' ', 12);
      save_path = line.substr(12, blank - 12);
      save_millis = std::atoi(line.c_str() + blank + 1);
    } else if (line == "fds") {
      emit(open_descriptors() + "\n");
    } else if (upper(line) == "END") {
      if (!save_path.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(save_millis));
        std::ofstream(save_path, std::ios::app) << "saved\n";
      }
      emit("MESSAGE END\n");
      return 0;
    } else {
      emit("GOT " + line + "\n");
    }
  }
  return 0;
}
