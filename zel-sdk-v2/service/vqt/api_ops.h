/*
 * Holds the data that passes in and out of the client's calls: a caller fills an input record, the
 * serializer turns it into a form body, and the deserializer fills the matching output from the
 * XML answer. Service fields are optional, so a parameter left unset stays distinct from one set
 * to an empty string, zero or an empty list, and the input checks and the request writer both
 * depend on that difference. Outputs also carry ResultMetadata, which describes the call rather
 * than the service's answer, such as its request id. The records do no checking themselves.
 */
#pragma once
// Input and output records of the token service's eleven operations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wexby/middleware/stack.h"
#include "zel-sdk-v2/service/vqt/types/types.h"

namespace zel::service::vqt {

using types::NoSerde;
// Absent and empty differ on the wire: an AssumeRoleInput whose PolicyQrns holds an empty vector
// sends "PolicyQrns=", while an unset list sends no key at all.
template <class T>
using List = std::optional<std::vector<T>>;
using Text = std::optional<std::string>;
using Int = std::optional<std::int32_t>;

// RoleQrn and RoleSessionName must be set or the call is refused before sending; an empty string
// counts as set.
struct AssumeRoleInput {
  Text RoleQrn, RoleSessionName;
  Int DurationSeconds;
  Text ExternalId, Policy;
  List<types::PolicyDescriptorType> PolicyQrns;
  List<types::ProvidedContext> ProvidedContexts;
  Text SerialNumber, SourceIdentity;
  List<types::Tag> Tags;
  Text TokenCode;
  List<std::string> TransitiveTagKeys;
  NoSerde noWexbyDocumentSerde;
};
struct AssumeRoleOutput {
  std::optional<types::AssumedRoleUser> AssumedRoleUser;
  std::optional<types::Credentials> Credentials;
  // Only 32 bits wide, so the reply reader keeps the low bits of a larger number: 4294967303
  // arrives as 7.
  Int PackedPolicySize;
  Text SourceIdentity;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct AssumeRoleWithSAMLInput {
  Text PrincipalQrn, RoleQrn, SAMLAssertion;
  Int DurationSeconds;
  Text Policy;
  List<types::PolicyDescriptorType> PolicyQrns;
  NoSerde noWexbyDocumentSerde;
};
struct AssumeRoleWithSAMLOutput {
  std::optional<types::AssumedRoleUser> AssumedRoleUser;
  Text Audience;
  std::optional<types::Credentials> Credentials;
  Text Issuer, NameQualifier;
  Int PackedPolicySize;
  Text SourceIdentity, Subject, SubjectType;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct AssumeRoleWithWebIdentityInput {
  Text RoleQrn, RoleSessionName, WebIdentityToken;
  Int DurationSeconds;
  Text Policy;
  List<types::PolicyDescriptorType> PolicyQrns;
  Text ProviderId;
  NoSerde noWexbyDocumentSerde;
};
struct AssumeRoleWithWebIdentityOutput {
  std::optional<types::AssumedRoleUser> AssumedRoleUser;
  Text Audience;
  std::optional<types::Credentials> Credentials;
  Int PackedPolicySize;
  Text Provider, SourceIdentity, SubjectFromWebIdentityToken;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct AssumeRootInput {
  Text TargetPrincipal;
  // A single record, not a list, so it is written as TaskPolicyQrn.qrn without a member index. The
  // input check wants the record present but does not look inside it.
  std::optional<types::PolicyDescriptorType> TaskPolicyQrn;
  Int DurationSeconds;
  NoSerde noWexbyDocumentSerde;
};
struct AssumeRootOutput {
  std::optional<types::Credentials> Credentials;
  Text SourceIdentity;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct DecodeAuthorizationMessageInput {
  Text EncodedMessage;
  NoSerde noWexbyDocumentSerde;
};
struct DecodeAuthorizationMessageOutput {
  Text DecodedMessage;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct GetAccessKeyInfoInput {
  Text AccessKeyId;
  NoSerde noWexbyDocumentSerde;
};
struct GetAccessKeyInfoOutput {
  Text Account;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

// Without parameters the body is just the Action and Version pairs.
struct GetCallerIdentityInput {
  NoSerde noWexbyDocumentSerde;
};
struct GetCallerIdentityOutput {
  Text Account, Qrn, UserId;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct GetDelegatedAccessTokenInput {
  Text TradeInToken;
  NoSerde noWexbyDocumentSerde;
};
struct GetDelegatedAccessTokenOutput {
  Text AssumedPrincipal;
  std::optional<types::Credentials> Credentials;
  Int PackedPolicySize;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct GetFederationTokenInput {
  Text Name;
  Int DurationSeconds;
  Text Policy;
  List<types::PolicyDescriptorType> PolicyQrns;
  List<types::Tag> Tags;
  NoSerde noWexbyDocumentSerde;
};
struct GetFederationTokenOutput {
  std::optional<types::Credentials> Credentials;
  std::optional<types::FederatedUser> FederatedUser;
  Int PackedPolicySize;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct GetSessionTokenInput {
  Int DurationSeconds;
  Text SerialNumber, TokenCode;
  NoSerde noWexbyDocumentSerde;
};
struct GetSessionTokenOutput {
  std::optional<types::Credentials> Credentials;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

struct GetWebIdentityTokenInput {
  // Required, yet an empty list passes the input check; only an unset one is reported.
  List<std::string> Audience;
  Text SigningAlgorithm;
  Int DurationSeconds;
  List<types::Tag> Tags;
  NoSerde noWexbyDocumentSerde;
};
struct GetWebIdentityTokenOutput {
  // Stands beside the token because this operation returns no Credentials record to carry it.
  std::optional<types::Time> Expiration;
  Text WebIdentityToken;
  wexby::middleware::Metadata ResultMetadata;
  NoSerde noWexbyDocumentSerde;
};

}  // namespace zel::service::vqt
