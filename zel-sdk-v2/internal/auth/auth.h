/*
 * Pairs a signing scheme's id with the signer that carries it out.
 */
#pragma once
// The auth-scheme record the clients register their signing schemes with.
#include <string>

#include "wexby/transport/http/client_handler.h"

namespace zel::internal::auth {

inline const std::string SchemeIDSigV4 = "zel.auth#sigv4";
inline const std::string SchemeIDSigV4A = "zel.auth#sigv4a";

class HTTPAuthScheme : public wexby::transport::http::BasicAuthScheme {
 public:
  using BasicAuthScheme::BasicAuthScheme;
  // Gives a new scheme with the same id and leaves this one untouched, so a record shared between
  // clients keeps its signer.
  HTTPAuthScheme WithSigner(wexby::transport::http::SignerPtr s) const { return HTTPAuthScheme(SchemeID(), std::move(s)); }
};

inline std::shared_ptr<HTTPAuthScheme> NewHTTPAuthScheme(const std::string& id, wexby::transport::http::SignerPtr s) {
  return std::make_shared<HTTPAuthScheme>(id, std::move(s));
}

}  // namespace zel::internal::auth
