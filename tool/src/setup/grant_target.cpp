#include "setup/grant_target.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "config/self_path.h"
#include "setup/launch_agent.h"
#include "util/strings.h"

namespace qp {

namespace {

// Decodes the references xmlEscape writes: the named five and numeric ones.
std::string xmlUnescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    auto end = text.find(';', i);
    if (end == std::string_view::npos) break;
    std::string_view ref = text.substr(i, end + 1 - i);
    i = end + 1;
    if (ref.size() > 3 && ref[1] == '#') {
      unsigned long cp = std::strtoul(std::string(ref.substr(2, ref.size() - 3)).c_str(), nullptr, 10);
      if (cp < 0x80) {
        out += static_cast<char>(cp);
        continue;
      }
    }
    for (const auto& [name, c] : kNamed) {
      if (ref == name) out += c;
    }
  }
  return out;
}

}  // namespace

std::string installedAgentProgram(const std::string& plistPath) {
  std::ifstream in(plistPath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = text.find("<key>ProgramArguments</key>");
  if (key == std::string::npos) return {};
  auto open = text.find("<string>", key);
  auto close = open == std::string::npos ? open : text.find("</string>", open);
  if (close == std::string::npos) return {};
  open += std::string_view("<string>").size();
  return xmlUnescape(std::string_view(text).substr(open, close - open));
}

}  // namespace qp
