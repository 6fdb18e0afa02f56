#pragma once
// What this build is: its version, its release channel, the platform key
// its updates are published under, and the public key that signs them.
#include <string>
#include <string_view>

namespace update {

// The build's version; a development build's ends in "-dev".
std::string_view BuildVersion();
inline constexpr std::string_view kChannel = "beta";

// The key of this platform's installer in the version feed; empty where
// no installer is published (such a build never sees an update).
#if defined(__x86_64__)
inline constexpr std::string_view kPlatform = "linux_x86_64";
#else
inline constexpr std::string_view kPlatform = "";
#endif

// The raw 32-byte Ed25519 public key that signs updates, from the build
// setting; empty when the build has none.
std::string BuiltInKey();

}  // namespace update
