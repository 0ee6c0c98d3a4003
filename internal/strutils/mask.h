#pragma once
// The one masker for values printed for a person: the user-info of URLs and
// image references, and the values of secret options. Every printed
// argument, reference, URL and error goes through it.
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::strutils {

// What stands for a masked user-info part.
inline constexpr std::string_view kUserInfoMask = "xxxxx";
// What stands for the value of a secret option.
inline constexpr std::string_view kSecretMask = "********";

// text with the user-info of every URL and image reference in it masked:
// "https://alice:S3cr3t@host/x", "alice:S3cr3t@host/x:1" and
// "//alice:S3cr3t@host/x:1" keep the user name ("alice:xxxxx@host"); a user
// name alone, which may be a token, is masked whole ("xxxxx@host") after
// "//" or before a registry host and a path. A digest after "@", an e-mail
// address and a versioned name inside a path ("pkg:npm/a@1.0") stay.
std::string MaskUserInfo(std::string_view text);

// An argument vector as it may be printed: every argument through
// MaskUserInfo, and the value of an option whose name speaks of a password,
// passwd, secret or token (or "-p"), and of QUILLAN_KESTRIX_PASSWORD=, as
// kSecretMask, whether it follows after "=" or as the next argument.
std::vector<std::string> MaskArgs(const std::vector<std::string>& args);

}  // namespace kestrix::strutils
