// The source of the targets that compile the shared precompiled headers
// (kx_use_pch in cmake/Kestrix.cmake); it holds nothing itself.
