#pragma once

#include <cstdint>

namespace plovex {

// The paging summary of a record query.
struct TPageResult {
  struct {
    bool first = false;
    bool last = false;
    int32_t number = 0;
    int32_t numberOfElements = 0;
    int32_t size = 0;
    int32_t totalElements = 0;
    int32_t totalPages = 0;
  } page;
  int32_t remainingAmount = 0;
  int32_t totalSendMessageAmount = 0;
};

} // namespace plovex
