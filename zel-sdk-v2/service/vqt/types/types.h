#pragma once
// The shapes the token service's operations carry.
#include <chrono>
#include <optional>
#include <string>

namespace zel::service::vqt::types {

// Marks a record as plain data rather than a document value.
struct NoSerde {};

using Timestamp = std::chrono::system_clock::time_point;
// A point in time together with the offset it was written with.
struct Time {
  Timestamp At;
  std::chrono::minutes Offset{0};
  bool operator==(const Time& o) const { return At == o.At && Offset == o.Offset; }
};

struct AssumedRoleUser {
  std::optional<std::string> Qrn, AssumedRoleId;
  NoSerde noWexbyDocumentSerde;
};
struct Credentials {
  std::optional<std::string> AccessKeyId;
  std::optional<Time> Expiration;
  std::optional<std::string> SecretAccessKey, SessionToken;
  NoSerde noWexbyDocumentSerde;
};
struct FederatedUser {
  std::optional<std::string> Qrn, FederatedUserId;
  NoSerde noWexbyDocumentSerde;
};
struct PolicyDescriptorType {
  std::optional<std::string> Qrn;
  NoSerde noWexbyDocumentSerde;
};
struct ProvidedContext {
  std::optional<std::string> ContextAssertion, ProviderQrn;
  NoSerde noWexbyDocumentSerde;
};
struct Tag {
  std::optional<std::string> Key, Value;
  NoSerde noWexbyDocumentSerde;
};

}  // namespace zel::service::vqt::types
