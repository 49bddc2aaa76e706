/*
 * Checks the Z85 text codec in both directions, then the invoke keys built on its alphabet.
 * Encoding turns each 4 bytes into 5 characters and decoding reverses that, so a length that
 * doesn't divide evenly is refused. Results hold either a value or an error, so tests assert
 * success before dereferencing.
 */
#include "platform/z85.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quizora::platform {
namespace {

TEST(Z85, EncodesTheRfcVector) {
  const std::string bytes("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8);
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, RoundTripsEveryByteValueAndTheExtremes) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const auto text = z85_encode(all);
  ASSERT_TRUE(text);
  // 256 bytes make 64 groups of 4, and 64 * 5 = 320.
  EXPECT_EQ(text->size(), 320u);
  EXPECT_EQ(z85_decode(*text), all);

  EXPECT_EQ(z85_encode(std::string(4, '\0')), "00000");
  // 0xFFFFFFFF is 4294967295, whose base-85 digits are 82, 23, 54, 12, 0. Five characters can
  // express more than 32 bits, so the decoder needs a range check as well.
  EXPECT_EQ(z85_encode(std::string(4, '\xFF')), "%nSc0");
  EXPECT_EQ(z85_encode(""), "");
}

TEST(Z85, RejectsMalformedInput) {
  struct Case {
    bool encode;
    std::string input;
  };
  const Case cases[] = {
      {true, "abc"},                          // not a multiple of 4
      {true, "abcde"},                        //
      {false, "Hell"},                        // not a multiple of 5
      {false, "Hello\""},                     // length 6
      {false, "Hell\""},                      // '"' is not in the alphabet
      {false, "Hell,"},                       // nor is ','
      {false, "Hell\x80"}, {false, "%nSc1"},  // 2^32, one past the largest group
      {false, "#####"},                       // far past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.encode) {
      EXPECT_FALSE(z85_encode(c.input));
    } else {
      EXPECT_FALSE(z85_decode(c.input));
    }
  }
}

TEST(InvokeKey, IsTwentyAlphabetCharactersAndFreshEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const auto key = new_invoke_key();
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos) << *key;
    const auto bytes = z85_decode(*key);
    ASSERT_TRUE(bytes);
    // 20 characters are 4 groups of 5, which decode to 4 * 4 = 16 bytes.
    EXPECT_EQ(bytes->size(), 16u);
    seen.insert(*key);
  }
  // The set drops duplicates, so a repeated key would leave fewer than 16 entries.
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace quizora::platform
