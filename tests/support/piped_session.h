// A GameSession whose input holds some lines and then ends, for tests that
// call the command handlers directly. The read end of the pipe stays open
// while the session lives: its reader thread reads from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/frontend/session.h"

namespace varnix::testing {

class PipedSession {
 public:
  PipedSession() = default;
  PipedSession(const PipedSession&) = delete;
  PipedSession& operator=(const PipedSession&) = delete;
  ~PipedSession() { close(); }

  // Ends the session open before, if any.
  GameSession& open(const std::string& lines) {
    close();
    session_ = std::make_unique<GameSession>();
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    game_session_init(*session_, lines, fds[0]);
    input_fd_ = fds[0];
    return *session_;
  }

  void close() {
    if (session_) game_session_destroy(*session_);
    session_.reset();
    if (input_fd_ >= 0) ::close(input_fd_);
    input_fd_ = -1;
  }

  GameSession& game() { return *session_; }

 private:
  std::unique_ptr<GameSession> session_;
  int input_fd_ = -1;
};

}  // namespace varnix::testing
