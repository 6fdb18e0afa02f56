// Time, crypto, user folders and text helpers.
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/userdirs.h"

namespace base {
namespace {

TEST(Time, RFC3339) {
  EXPECT_EQ(FormatRFC3339(kZeroTime), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(1767323045999999999), "2026-01-02T03:04:05Z");  // whole seconds
  // One nanosecond before the epoch belongs to the previous second; dividing toward zero would
  // print 1970-01-01T00:00:00Z.
  EXPECT_EQ(FormatRFC3339(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(ParseRFC3339("2026-01-02T03:04:05Z").value(), 1767323045000000000);
  // 05:04:05.5 at +02:00 is 03:04:05.5 in UTC, so the half second adds 500000000 to the value
  // above.
  EXPECT_EQ(ParseRFC3339("2026-01-02T05:04:05.5+02:00").value(), 1767323045500000000);
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59Z");
  // Besides empty and date-only text, these are month 13, a missing zone and a stray byte after
  // the zone.
  for (const char* bad : {"", "2026-01-02", "2026-13-02T03:04:05Z", "2026-01-02T03:04:05", "2026-01-02T03:04:05Zx"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(Crypto, DigestsAndEncodings) {
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256Stream s;
  s.Update("a");
  s.Update("bc");
  EXPECT_EQ(Hex(s.Final()), Hex(Sha256("abc")));
  struct Case {
    std::string raw, b64, b64url;
  } cases[] = {{"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
               {"\xfb\xff", "+/8=", "-_8"}};
  // The bytes fb ff encode to both characters in which the two alphabets differ, + and / against -
  // and _. The URL form also drops the padding.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64(c.raw), c.b64);
    EXPECT_EQ(Base64URL(c.raw), c.b64url);
    EXPECT_EQ(Unbase64(c.b64).value(), c.raw);
  }
  // One padding character is missing here, and the next input has a character outside the
  // alphabet.
  EXPECT_FALSE(Unbase64("Zg="));
  EXPECT_FALSE(Unbase64("Z!=="));
  EXPECT_EQ(Unhex("00ff").value(), std::string("\x00\xff", 2));
  EXPECT_FALSE(Unhex("0g"));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
}

TEST(Crypto, UUIDs) {
  std::string a = NewUUID(), b = NewUUID();
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsCanonicalUUID(a));
  // In the 8-4-4-4-12 layout index 14 is the version digit and index 19 the variant digit, whose
  // top two bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  // The third has the right length of 36 but no hyphens; the last has the right layout but ends in
  // g.
  for (const char* bad : {"", "not-a-uuid", "0123456789abcdef0123456789abcdef0123", "../../etc/passwd0000000000000000000",
                          "01234567-89ab-cdef-0123-456789abcdeg"}) {
    EXPECT_FALSE(IsCanonicalUUID(bad)) << bad;
  }
}

TEST(Crypto, AesGcmRoundTripAndTamper) {
  std::string key(32, 'k'), nonce(12, 'n');
  auto sealed = AesGcmSeal(key, nonce, "hello", "aad").value();
  // The ciphertext is as long as the text, and the 16-byte tag comes on top.
  EXPECT_EQ(sealed.size(), 5u + 16u);
  EXPECT_EQ(AesGcmOpen(key, nonce, sealed, "aad").value(), "hello");
  EXPECT_FALSE(AesGcmOpen(key, nonce, sealed, "other"));
  // Flipping one bit of the ciphertext must fail even with the right key, nonce and extra data.
  sealed[0] ^= 1;
  EXPECT_FALSE(AesGcmOpen(key, nonce, sealed, "aad"));
  EXPECT_FALSE(AesGcmOpen(key, nonce, "short", "aad"));
  // NIST GCM test case 13 (256-bit zero key, zero IV, empty text): tag only.
  auto tag = AesGcmSeal(std::string(32, '\0'), std::string(12, '\0'), "", "").value();
  EXPECT_EQ(Hex(tag), "530f8afbc74536b9a963b4f1c4cb738b");
}

TEST(UserDirs, FollowXdgAndHome) {
  // Copied into a string because the setenv calls below may invalidate the pointer getenv
  // returned.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(UserConfigDir().value(), "/cfg");
  EXPECT_FALSE(UserCacheDir());  // a relative value is refused, not used
  EXPECT_EQ(UserDataDir().value(), "/data");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(UserConfigDir().value(), "/home/u/.config");
  EXPECT_EQ(UserCacheDir().value(), "/home/u/.cache");
  EXPECT_EQ(UserDataDir().value(), "/home/u/.local/share");
  ::unsetenv("HOME");
  EXPECT_FALSE(UserConfigDir());  // no fallback into a shared folder
  EXPECT_FALSE(UserDataDir());
  ::setenv("HOME", old_home.c_str(), 1);
}

TEST(Strings, Utf8AndParsing) {
  EXPECT_TRUE(ValidUTF8("caf\xc3\xa9"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // encoded surrogate
  EXPECT_FALSE(ValidUTF8("\xc0\xaf"));      // overlong
  // The literals are split so that b is not read as a further hex digit of \xff. The cut-off
  // sequence e2 82 gives two replacement characters, one for each byte.
  EXPECT_EQ(ToValidUTF8("a\xff" "b\xe2\x82"), "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(ParseInt("42").value(), 42);
  EXPECT_FALSE(ParseInt("42x"));
  EXPECT_FALSE(ParseInt("99999999999999999999"));
  EXPECT_EQ(ParseInt("+7").value(), 7);
  EXPECT_EQ(ParseInt("-7").value(), -7);
  // Only one sign may lead: dropping the plus and reading on would take +-7 as -7.
  for (const char* bad : {"+-7", "+", "-", "", " 7", "7 "}) EXPECT_FALSE(ParseInt(bad)) << bad;
  EXPECT_EQ(ParseDouble("1.5").value(), 1.5);
  EXPECT_EQ(ParseDouble("+1.5").value(), 1.5);
  EXPECT_FALSE(ParseDouble("+-1.5"));
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TrimSpace("  x \n"), "x");
}

}  // namespace
}  // namespace base
