/*
 * Signs a run of messages so that each signature covers the one before, and reads the signature
 * that starts the run out of a signed request. GetSignature mixes prevSignature_ into the text it
 * signs and then replaces it, so skipping, repeating or swapping a call changes the signatures
 * after it. GetSignedRequestSignature tries the Authorization header, then the query, and returns
 * decoded bytes, the form the StreamSigner constructor expects.
 */
#include "zel-sdk-v2/zel/signer/v4/stream.h"

#include <cstdio>

#include "internal/common/hash.h"

namespace zel::signer::v4 {

namespace wh = wexby::transport::http;

namespace {

// Gives 0 to 15, or -1 for anything that is not a hex digit; 'b' and 'B' both give 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

kestrix::Error invalidByte(char c) {
  char buf[64];
  // The cast stops a byte such as 0xE9 from being sign-extended where char is signed, which would
  // print FFFFFFE9.
  std::snprintf(buf, sizeof buf, "encoding/hex: invalid byte: U+%04X '%c'", static_cast<unsigned char>(c), c);
  return kestrix::Error::New(buf);
}

kestrix::Result<std::string> decodeHex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
    if (hi < 0 || lo < 0) {
      return invalidByte(hi < 0 ? s[i] : s[i + 1]);
    }
    out += static_cast<char>(hi << 4 | lo);
  }
  // Whole pairs are checked first, then the leftover digit, so a bad character outranks the odd
  // length: "abz" reports z, "abc" reports the length.
  if (s.size() % 2) {
    if (hexValue(s.back()) < 0) return invalidByte(s.back());
    return kestrix::Error::New("encoding/hex: odd length hex string");
  }
  return out;
}

std::string trimSpace(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f"), b = s.find_last_not_of(" \t\r\n\v\f");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

// seedSignature must be raw bytes: GetSignature hex-encodes it, so a seed already in hex would be
// encoded twice.
StreamSigner::StreamSigner(Credentials creds, std::string service, std::string region, std::string seedSignature,
                           const std::vector<StreamSignerOption>& opts)
    : credentials_(std::move(creds)),
      service_(std::move(service)),
      region_(std::move(region)),
      prevSignature_(std::move(seedSignature)),
      signingKeyDeriver_(std::make_unique<SigningKeyDeriver>()) {
  for (const auto& f : opts) f(options_);
}

kestrix::Result<std::string> StreamSigner::GetSignature(const ContextPtr&, const std::string& headers, const std::string& payload,
                                                        TimePoint signingTime, const std::vector<StreamSignerOption>& opts) {
  // Works on a copy, so options given for one message do not stick to the next.
  StreamSignerOptions o = options_;
  for (const auto& f : opts) f(o);
  SigningTime st{signingTime};
  std::string key = signingKeyDeriver_->DeriveKey(credentials_, service_, region_, st);
  std::string stringToSign = "ZEL4-HMAC-SHA256-PAYLOAD\n" + st.TimeFormat() + "\n" + BuildCredentialScope(st, region_, service_) + "\n" +
                             kestrix::Hex(prevSignature_) + "\n" + kestrix::Hex(kestrix::SHA256(headers)) + "\n" +
                             kestrix::Hex(kestrix::SHA256(payload));
  // Stored raw as the next seed; the same arguments passed again therefore give another signature.
  prevSignature_ = kestrix::HMACSHA256(key, stringToSign);
  return prevSignature_;
}

std::unique_ptr<StreamSigner> NewStreamSigner(Credentials creds, std::string service, std::string region, std::string seedSignature,
                                              const std::vector<StreamSignerOption>& opts) {
  return std::make_unique<StreamSigner>(std::move(creds), std::move(service), std::move(region), std::move(seedSignature), opts);
}

kestrix::Result<std::string> GetSignedRequestSignature(const wh::RawRequest& req) {
  static const std::string kPrefix = "Signature=";
  std::string auth = req.header.Get("Authorization");
  if (!auth.empty()) {
    size_t start = 0;
    while (true) {
      size_t comma = auth.find(',', start);
      std::string part = trimSpace(auth.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (part.find(kPrefix) != std::string::npos) {
        std::string sig = part.size() > kPrefix.size() ? part.substr(kPrefix.size()) : "";
        // An empty signature in the header ends the search with an error; the query is not tried.
        if (sig.empty()) return kestrix::Error::New("invalid request signature authorization header");
        return decodeHex(sig);
      }
      // A header without a signature field, such as "Bearer token", falls through to the query.
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (!req.url.RawQuery.empty()) {
    auto q = wh::ParseQuery(req.url.RawQuery);
    if (q) {
      auto it = q->find("X-Qvx-Signature");
      // An empty query value counts as absent and ends in "request not signed", unlike the empty
      // header field above.
      if (it != q->end() && !it->second.empty() && !it->second[0].empty()) return decodeHex(it->second[0]);
    }
  }
  return kestrix::Error::New("request not signed");
}

}  // namespace zel::signer::v4
