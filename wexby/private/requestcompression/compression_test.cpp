/*
 * Compresses an empty payload through the registry and inflates the result to show that it is a
 * complete gzip stream.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "wexby/private/requestcompression/compression.h"

TEST(Compression, EmptyPayloadIsValidGzip) {
  wexby::io::BytesReader r("");
  auto out = wexby::requestcompression::Registry().at("gzip")(r);
  ASSERT_TRUE(out.ok());
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  char buf[16];
  zs.next_in = reinterpret_cast<Bytef*>(out->data());
  zs.avail_in = static_cast<uInt>(out->size());
  zs.next_out = reinterpret_cast<Bytef*>(buf);
  zs.avail_out = sizeof buf;
  // Z_STREAM_END is reached only when the gzip trailer is present and matches.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zs.total_out, 0u);
  inflateEnd(&zs);
}
