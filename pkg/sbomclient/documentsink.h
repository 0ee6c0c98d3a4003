#pragma once
// How a document is handed out as it is made.
#include <functional>
#include <string_view>

#include "internal/common/error.h"

namespace kestrix::sbomclient {

// Where a document goes as it is made: each piece in order, the next one
// only when this one was taken. An error stops the document there. The
// first piece is empty and comes before the encoder starts: the document is
// about to be made.
using DocumentSink = std::function<Error(std::string_view piece)>;

}  // namespace kestrix::sbomclient
