#include "mac/message_body.h"
#include "mac/typedstream.h"

#include <gtest/gtest.h>

#include "mac/chatdb_test_support.h"

namespace qp {
namespace {

std::string hexOf(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string fixtureHex(const std::string& name) {
  std::string hex;
  for (char c : testing::readTestData(name)) {
    if (!std::isspace(static_cast<unsigned char>(c))) hex.push_back(c);
  }
  return hex;
}

TEST(Typedstream, RealBodiesDecodeToTheirText) {
  for (int n : {9, 10, 11, 12}) {
    std::string base = "typedstream-" + std::to_string(n);
    std::string expected = testing::readTestData(base + ".expected.txt");
    ASSERT_FALSE(expected.empty()) << base;
    EXPECT_EQ(messageBody(Json(nullptr), fixtureHex(base + ".hex")), expected) << base;
    // Lower-case digits (as stored) and upper-case (as sqlite3's hex() gives) both work.
    std::string upper = fixtureHex(base + ".hex");
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(messageBody(Json(nullptr), upper), expected) << base;
  }
}

// 0x08 "NSString" 0x01 0x94, the marker, a length field and the bytes.
std::string body(std::string_view length, std::string_view text, std::string_view name = "NSString",
                 char nameLen = 8) {
  std::string b;
  b.push_back(nameLen);
  b += name;
  b += "\x01\x94\x84\x01\x2B";
  b += length;
  b += text;
  return b;
}

TEST(Typedstream, LengthForms) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {body("\x05", "hello"), "hello"},
      {body("\x81\x05\x00"s, "hello"), "hello"},
      {body("\x82\x05\x00\x00\x00"s, "hello"), "hello"},
      {body("\x83\x05", "hello"), ""},
      {body("\x80\x05", "hello"), ""},
      {body("\x06", "hello"), ""},                          // runs past the end
      {body("\x82\x01\x00\x00\x04"s, "hello"), ""},         // over 64 MiB
      {body("\x05", "he\xff\x6co"), ""},                    // not UTF-8
      {body("\x0F", "hello"), ""},                          // 15 bytes asked
      {body("\x05", "hello", "NSMutableString", 15), "hello"},
      {body("\x05", "hello", "NSString", 9), ""},           // not a class name
  };
  for (const auto& c : cases) EXPECT_EQ(extractAttributedText(c.body).value_or(""), c.want) << hexOf(c.body);
  EXPECT_EQ(body("\x05", "hello").size(), 20u);
}

TEST(Typedstream, SearchRules) {
  // Shorter than 16 bytes: nothing, even with a readable string.
  std::string shortBody = body("\x01", "h");
  ASSERT_EQ(shortBody.size(), 16u);
  EXPECT_EQ(extractAttributedText(shortBody).value_or(""), "h");
  EXPECT_FALSE(extractAttributedText(shortBody.substr(0, 15)));
  // A false occurrence (preceded by another byte) is skipped, the next one read.
  std::string twice = "\x07NSString" + body("\x05", "hello");
  EXPECT_EQ(extractAttributedText(twice).value_or(""), "hello");
  // A class name at offset 0 has no length byte before it.
  std::string atStart = "NSString\x01\x94\x84\x01\x2B\x05hello";
  EXPECT_FALSE(extractAttributedText(atStart));
  // The marker must start within the 24 bytes after the name.
  std::string near = "\x08NSString" + std::string(23, 'x') + "\x84\x01\x2B\x05hello";
  std::string far = "\x08NSString" + std::string(24, 'x') + "\x84\x01\x2B\x05hello";
  EXPECT_EQ(extractAttributedText(near).value_or(""), "hello");
  EXPECT_FALSE(extractAttributedText(far));
  // A failed marker ends this occurrence even if a good one follows.
  std::string failedFirst = "\x08NSString\x84\x01\x2B\x83\x84\x01\x2B\x05hello";
  EXPECT_FALSE(extractAttributedText(failedFirst));
}

TEST(Typedstream, NeverReadsPastTheEnd) {
  // Every prefix of a real body: no read beyond it (ASan watches), no text
  // claimed that was cut off.
  std::string hex = fixtureHex("typedstream-10.hex");
  std::string whole;
  for (size_t i = 0; i < hex.size(); i += 2) whole.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::string expected = testing::readTestData("typedstream-10.expected.txt");
  for (size_t n = 0; n <= whole.size(); ++n) {
    auto heap = std::make_unique<char[]>(n + 1);
    std::copy_n(whole.data(), n, heap.get());
    auto got = extractAttributedText(std::string_view(heap.get(), n));
    if (got) {
      EXPECT_EQ(*got, expected) << n;
    }
  }
  EXPECT_FALSE(tsReadLength("\x81\x05", 0));
  EXPECT_FALSE(tsReadLength("\x05", 1));
  EXPECT_FALSE(stringAfterClass("ab", 5));
}

TEST(Typedstream, MessageBodyChoosesTheText) {
  std::string hello = hexOf(body("\x05", "hello"));
  EXPECT_EQ(messageBody(Json("column"), hello), "column");
  EXPECT_EQ(messageBody(Json(""), hello), "hello");
  EXPECT_EQ(messageBody(Json(nullptr), hello), "hello");
  EXPECT_EQ(messageBody(Json(5), hello), "hello");
  EXPECT_EQ(messageBody(Json(nullptr), hello.substr(1)), "") << "odd number of digits";
  EXPECT_EQ(messageBody(Json(nullptr), "zz" + hello.substr(2)), "");
  EXPECT_EQ(messageBody(Json(nullptr), ""), "");
}

}  // namespace
}  // namespace qp
