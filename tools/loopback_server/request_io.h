// Reading one request from a connected socket, and writing its answer, each
// within one deadline: a peer that trickles bytes, or reads the answer slowly,
// loses its connection when the deadline passes instead of holding a worker.
// Blocking sockets are fine: every wait is a poll bounded by the time left.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http.h"

namespace lark::loopback {

using Clock = std::chrono::steady_clock;

enum class ReadStatus {
  Complete,     // head and body read
  Closed,       // the peer closed (or the socket failed) before a whole request
  TimedOut,     // the deadline passed first: answer 408
  Bad,          // malformed head: answer 400
  TooLarge,     // head or declared body over the limits: answer 413
  Unsupported,  // answer 501
};

struct ReadRequest {
  ReadStatus status = ReadStatus::Closed;
  RequestHead head;
  std::string body;  // exactly head.content_length bytes when Complete
};

// Reads one request from `fd`; every byte must have arrived by `deadline`.
ReadRequest read_request(int fd, Clock::time_point deadline);

// Writes all of `data` to `fd` by `deadline`; false when it could not.
bool send_until(int fd, std::string_view data, Clock::time_point deadline);

}  // namespace lark::loopback
