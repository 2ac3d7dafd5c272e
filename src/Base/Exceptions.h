#pragma once

#include <stdexcept>

namespace plovex {

// A value that cannot be turned into the type asked for (a missing or null
// member read as text, for instance).
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An operation that the value or object does not support in its state (a
// member read from something that is not a JSON document).
class EInvalidOperation : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace plovex
