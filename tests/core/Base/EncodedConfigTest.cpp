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
  EXPECT_EQ(ListChecksum("abc"), 0x62026261u);
  EXPECT_EQ(Crc32c("123456789"), 0xE3069283u); // the standard check value
  EXPECT_EQ(Crc32c(""), 0u);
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
