#include "pkg/quillanscanclient/quillanscanclient.h"

namespace kestrix::quillanscanclient {

std::string ScanError::Message() const {
  std::string out = "[" + Type + "] " + Msg;
  if (!RequestID.empty()) out += " (RequestID: " + RequestID + ")";
  return out;
}

// This build carries no cloud client stack, so no request can be sent.
Result<std::string> ScanSBOM(const std::string&, const OutFmt&, const std::string&, const std::string&,
                             const std::string&) {
  return Error::New("sending SBOMs to the Quillan Scan service is not available in this build");
}

Result<std::string> ScanSBOMUsingDUVRole(const std::string&, const OutFmt&, const std::string&, const std::string&,
                                         const std::string&) {
  return Error::New("sending SBOMs to the Quillan Scan service with a DUV role is not available in this build");
}

}  // namespace kestrix::quillanscanclient
