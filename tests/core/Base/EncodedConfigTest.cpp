#include "Base/EncodedConfig.h"
#include "Base/JSONConfig.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

using namespace encoded;

std::string Image(const std::string& b64) { return *Base64Decode(b64); }

// Re-encodes a block with a correct CRC in front of the given image.
std::string Seal(const std::string& image) {
  std::string block(4, '\0');
  const uint32_t crc = Crc32c(image);
  for (int k = 0; k < 4; ++k) block[k] = static_cast<char>((crc >> (8 * k)) & 0xFF);
  return Base64Encode(block + image);
}

TEST(EncodedConfig, EmptyRecordIsTheKnownThirtyTwoCharacters) {
  const TSMSConfig empty;
  EXPECT_EQ(empty.ToEncodedText(), "Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAA");
  const std::string block = Image("Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAA");
  ASSERT_EQ(block.size(), 24u);
  const std::string image = block.substr(4);
  EXPECT_EQ(Crc32c(image), 0xC7631E22u);
  EXPECT_EQ(image.substr(16, 3), std::string("\x14\x0E\x00", 3));
}

TEST(EncodedConfig, ChecksumsOfKnownInputs) {
  EXPECT_EQ(Crc32c("123456789"), 0xE3069283u); // the standard check value
  EXPECT_EQ(Crc32c(""), 0u);

  // Expected list checksums come from a separate implementation written from
  // the format's description (Python, 32-bit wrap-around). Worked by hand for
  // 01 00 00 00 02 00 00 00 03: s1 = 1, s2 = 1; s1 = 3, s2 = 4; the tail adds
  // 3 to s1 = 6; then s2 = 10, and 6 ^ (10 << 16) = 0x000A0006.
  struct Case {
    std::string bytes;
    uint32_t sum;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"abc", 0x62026261u}, // no whole word
      {"abcd", 0xA0A16261u},
      {"abcdefgh", 0x3F27C8C6u},
      {"abcdefghi", 0x389CC92Fu},
      {std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03", 9), 0x000A0006u},
      {std::string(8, '\xFF'), 0x0004FFFEu}, // both sums wrap
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14", 0x9CBB322Du},
  };
  for (const auto& c : cases) EXPECT_EQ(ListChecksum(c.bytes), c.sum) << testing::PrintToString(c.bytes);
}

// Texts made by a separate encoder written from the format's description
// (Python: bitwise CRC-32C, varints, UTF-16LE texts, the list checksum); it
// gives the known 32 characters for the empty record.
TEST(EncodedConfig, RecordsWithParamsMatchAnIndependentEncoder) {
  struct Case {
    const char* what;
    TSMSConfig config;
    std::string text;
  };
  TSMSConfig full;
  full.account = {"u", "p"};
  full.pageSize = 20;
  full.log = true;
  full.api = {"http://127.0.0.1:8080/", "sms/send", "sms/check", "ts", "t/%/%", "list"};
  full.params = {{"name", "会员姓名", "vipname", "通知", "张三"}, {"a", "b", "c", "d", "e"}};
  full.template_.sms_template_code = "SMS_1";
  TSMSConfig oneParam; // element images of 9 bytes: two words and a tail
  oneParam.params = {{"ab", "", "", "", ""}};
  const Case cases[] = {
      {"two params", full,
       "w/m8QwJ1AAJwABQAAAABAAAALGgAdAB0AHAAOgAvAC8AMQAyADcALgAwAC4AMAAuADEAOgA4ADAAOAAwAC8AEHMAbQBzAC8AcwBlAG4AZAAS"
       "cwBtAHMALwBjAGgAZQBjAGsABHQAcwAKdAAvACUALwAlAAhsAGkAcwB0ABQOAnm7gpoIbgBhAG0AZQAIGk9YVNNZDVQOdgBpAHAAbgBhAG0A"
       "ZQAEGpDldwQgXwlOAmEAAmIAAmMAAmQAAmUAClMATQBTAF8AMQA="},
      {"one param", oneParam, "+eTtfwAAAAAAAAAAAAAAAAAAAAAUDgEEYQxBBGEAYgAAAAAAAA=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.config.ToEncodedText(), c.text) << c.what;
    TSMSConfig back;
    ASSERT_TRUE(back.ReadEncodedText(c.text)) << c.what;
    EXPECT_EQ(back, c.config) << c.what;
  }
  // The stored list checksums themselves: 0x9A82BB79 over the two elements'
  // 58 bytes, 0x410C6104 over the one element's 9.
  const std::string image = Image(cases[0].text).substr(4);
  const std::size_t list = image.find("\x14\x0E\x02");
  ASSERT_NE(list, std::string::npos);
  EXPECT_EQ(image.substr(list + 3, 4), std::string("\x79\xBB\x82\x9A", 4));
}

TEST(EncodedConfig, Base64) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zm9"}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(EncodedConfig, RoundTripKeepsEveryMember) {
  TSMSConfig c;
  c.account = {"用户😀", "p\"a\\s\ts\r\n"};
  c.pageSize = -20;
  c.log = true;
  c.api = {"http://h:1/", "s", "c", "ts", "t/%/%", "l"};
  c.params = {{"name", "会员姓名", "vipname", "通知", "张三"}, {"", "", "", "", ""}};
  c.template_.sms_template_code = "SMS_1";
  const std::string text = c.ToEncodedText();
  EXPECT_TRUE(IsEncodedConfigText(text));
  TSMSConfig back;
  ASSERT_TRUE(back.ReadEncodedText(text));
  EXPECT_EQ(back, c);
  EXPECT_EQ(back.ToEncodedText(), text);
}

TEST(EncodedConfig, LogByteAndPaddingAreTakenAsTheyStand) {
  std::string image = Image("Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAA").substr(4);
  image[6] = 2;                   // log
  image[7] = 'x', image[9] = 'y'; // padding
  TSMSConfig c;
  ASSERT_TRUE(c.ReadEncodedText(Seal(image)));
  EXPECT_TRUE(c.log);
  // Bytes after the image are ignored.
  ASSERT_TRUE(c.ReadEncodedText(Seal(image + "trailing")));
}

TEST(EncodedConfig, BadInputFails) {
  TSMSConfig withParams;
  withParams.params = {{"a", "b", "c", "d", "e"}};
  const std::string good = Image(withParams.ToEncodedText()).substr(4);
  const std::size_t listAt = good.find("\x14\x0E\x01");
  ASSERT_NE(listAt, std::string::npos);

  auto with = [&](std::size_t at, const std::string& bytes) {
    std::string img = good;
    img.replace(at, bytes.size(), bytes);
    return Seal(img);
  };
  std::string wrongCrc = Image(withParams.ToEncodedText());
  wrongCrc[0] ^= 1;

  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"too short", "AAAA"},
      {"not base64", "Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDg!A"},
      {"block under five bytes", Base64Encode("abcd")},
      {"wrong crc", Base64Encode(wrongCrc)},
      {"wrong kind byte", with(listAt + 1, "\x0F")},
      {"list checksum", with(listAt + 3, std::string(4, '\0'))},
      {"truncated image", Seal(good.substr(0, good.size() - 1))},
      {"text longer than block", Seal(std::string("\xF0\xFF\xFF\xFF\x0F", 5))},
      {"varint over five bytes", Seal(std::string("\x80\x80\x80\x80\x80\x01", 6) + std::string(40, '\0'))},
      {"count in the millions", with(listAt + 2, "\x80\x89\x7A")}, // 2,000,000 elements
  };
  for (const auto& c : cases) {
    TSMSConfig cfg;
    EXPECT_FALSE(cfg.ReadEncodedText(c.text)) << c.what;
  }
}

TEST(EncodedConfig, FormTest) {
  struct Case {
    std::string text;
    bool encoded;
  };
  const Case cases[] = {
      {"Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAA", true},
      {"Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAA\r\n", false},
      {"Zg==", true},
      {"Z===", true}, // shape only; decoding rejects it
      {"Zg=A", true},
      {"Z=gA", true}, // "=" may stand anywhere in the last four
      {"A=AAAAAA", false},
      {"", false},
      {"{}  ", false},
      {" abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEncodedConfigText(c.text), c.encoded) << c.text;
}

} // namespace
} // namespace plovex
