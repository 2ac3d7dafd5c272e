#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plovex {

// A list of texts that renders as "a,b,c".
class TTarvoList : public std::vector<std::string> {
public:
  using std::vector<std::string>::vector;
  std::string ToStringA() const;
};

using TPropertyList = std::vector<std::pair<std::string, std::string>>;

// The common part of a paged query.
class TInquiryDTO {
public:
  virtual ~TInquiryDTO() = default;

  int32_t page() const { return Fpage; }
  void setPage(int32_t v) { Fpage = v; }
  const std::string& sortExpression() const { return FsortExpression; }
  void setSortExpression(const std::string& v) { FsortExpression = v; }
  const std::string& sortDirection() const { return FsortDirection; }
  void setSortDirection(const std::string& v) { FsortDirection = v; }
  int32_t size() const { return Fsize; }
  void setSize(int32_t v) { Fsize = v; }

  // The public properties as name and text, the object's own class first,
  // then each base class, each in declaration order.
  virtual TPropertyList Properties() const;

private:
  int32_t Fpage = 0;
  std::string FsortExpression;
  std::string FsortDirection;
  int32_t Fsize = 0;
};

// "?name=value&..." from an object's properties. Each value is
// percent-encoded as a URI component, so a "&", "=", "#", "+" or "%" in it
// cannot add, break or rewrite pairs; letters and digits go out as they are.
std::string ToQueryString(const TInquiryDTO& object);

} // namespace plovex
