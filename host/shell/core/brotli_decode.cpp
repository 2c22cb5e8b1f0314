/*
 * Decodes one whole Brotli stream with the library's streaming decoder, doubling the output buffer
 * whenever the decoder asks for room. Every outcome except a clean end with all input used gives
 * nothing.
 */
#include "shell/core/brotli_decode.hpp"

#include <brotli/decode.h>

#include <memory>

namespace tovrel::shell {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // A failed creation gives nothing, the same as a corrupt stream.
  if (!state) return std::nullopt;

  // The plain size is not stored: grow the buffer until the stream ends.
  std::vector<std::uint8_t> out(stream.size() * 4 + 256);
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is what is left of the whole buffer, so written counts the output of every round.
    // A 1024-byte buffer with 24 bytes left means 1000 bytes written.
    written = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the stream's end
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Resizing keeps the bytes already written. The next round resumes at written in the
        // larger buffer, and the decoder keeps its own place in the input.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace tovrel::shell
