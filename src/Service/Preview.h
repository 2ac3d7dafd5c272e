#pragma once

#include "HTTP/HttpDSSM.h"

#include <string>
#include <vector>

namespace plovex {

// What a recipient would read: the gateway template named by a message
// content, its ${name} placeholders filled from the content's own values.
class TPlovexPreview {
public:
  static std::string GetPreviewStr(const std::string& content, HttpLimits limits = {});

  // The placeholder names of a template text, left to right, repeats kept.
  static std::vector<std::string> PlaceholderNames(const std::string& templateText);
  // Fills a template text from a content document (no gateway involved).
  static std::string Fill(const std::string& templateText, const std::string& content);
};

} // namespace plovex
