/*
 * Compresses a whole request body into a gzip string with zlib and offers that function in a map
 * from algorithm id to compressor.
 */
#include "wexby/private/requestcompression/compression.h"

#include <zlib.h>

namespace wexby::requestcompression {

kestrix::Result<std::string> GzipCompress(io::Reader& r) {
  z_stream zs{};
  // 15 is zlib's largest window size; adding 16 selects the gzip header and trailer instead of the
  // zlib ones. Once this succeeds, each return path has to call deflateEnd to free the state.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return kestrix::Error::New("failed to create gzip writer, " + std::string(zs.msg ? zs.msg : "deflateInit2"));
  auto payload = io::ReadAll(r);
  if (!payload) {
    deflateEnd(&zs);
    return kestrix::Error::New("failed read payload to compress, " + payload.error().Message());
  }
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(payload->data());
  zs.avail_in = static_cast<uInt>(payload->size());
  char buf[16384];
  int rc;
  // All input is already in place, so Z_FINISH is passed from the first call; each pass empties
  // the buffer until zlib has written the trailer.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      return kestrix::Error::New("failed to write payload to be compressed, stream error");
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  if (deflateEnd(&zs) != Z_OK) return kestrix::Error::New("failed to flush payload being compressed, deflateEnd");
  return out;
}

const std::map<std::string, Compressor>& Registry() {
  static const std::map<std::string, Compressor> r = {{"gzip", GzipCompress}};
  return r;
}

}  // namespace wexby::requestcompression
