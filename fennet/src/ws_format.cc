/*
 * Converts between websocket header bytes and their fields. A reader asks how many header bytes
 * are missing, fetches them, decodes, then unmasks the payload; a writer gets the shortest length
 * form that fits.
 */
#include "fennet/src/ws_format.h"

namespace ws_format {

int HeaderLengthFor(uint64_t payload_length) {
  if (payload_length <= 125) return 2;
  if (payload_length <= 0xFFFF) return 4;
  return 10;
}

int MissingHeaderBytes(const uint8_t* p, size_t avail) {
  // Below two bytes the length code is unknown, so this counts only up to those two and the caller
  // must ask again.
  if (avail < 2) return static_cast<int>(2 - avail);
  size_t need = 2;
  uint8_t code = p[1] & 0x7F;
  if (code == 126) need += 2;
  if (code == 127) need += 8;
  // A masked frame with code 126 needs 2 + 2 + 4 = 8 bytes, so with 2 at hand the result is 6.
  if (p[1] & kMaskFlag) need += 4;
  return avail >= need ? 0 : static_cast<int>(need - avail);
}

int DecodeFrameHeader(const uint8_t* p, size_t avail, uint64_t capacity, FrameHeader* out) {
  if (MissingHeaderBytes(p, avail) != 0) return kErrProtocol;
  FrameHeader h;
  h.final = (p[0] & kFinal) != 0;
  h.opcode = p[0] & 0x0F;
  h.masked = (p[1] & kMaskFlag) != 0;
  if (p[0] & kReservedBits) return kErrProtocol;
  bool control = (h.opcode & 0x08) != 0;
  switch (h.opcode) {
    case kOpContinuation:
    case kOpText:
    case kOpBinary:
    case kOpClose:
    case kOpPing:
    case kOpPong:
      break;
    default:
      return kErrProtocol;
  }
  int at = 2;
  uint8_t code = p[1] & 0x7F;
  if (code == 126) {
    h.payload_length = (static_cast<uint64_t>(p[2]) << 8) | p[3];
    at = 4;
  } else if (code == 127) {
    if (p[2] & 0x80) return kErrProtocol;
    for (int i = 0; i < 8; ++i) h.payload_length = (h.payload_length << 8) | p[2 + i];
    at = 10;
  } else {
    h.payload_length = code;
  }
  // Checked after the length is decoded, so a control frame with an extended length above 125 is
  // caught too.
  if (control && (!h.final || h.payload_length > 125)) return kErrProtocol;
  if (h.masked) {
    for (int i = 0; i < 4; ++i) h.mask[i] = p[at + i];
    at += 4;
  }
  h.header_length = at;
  // Tested before out is written, so on any error the caller's header stays as it was.
  if (h.payload_length > capacity) return kErrFrameTooLarge;
  *out = h;
  return 0;
}

void Unmask(uint8_t* data, size_t len, const uint8_t mask[4], uint64_t offset) {
  // The offset lets a payload be unmasked in pieces: after 5 bytes the next piece starts at mask[5
  // & 3], which is mask[1].
  for (size_t i = 0; i < len; ++i) data[i] ^= mask[(offset + i) & 3];
}

}  // namespace ws_format

void ws_frame_header(uint8_t* header, int* header_len, uint64_t len, uint8_t opcode) {
  header[0] = static_cast<uint8_t>(ws_format::kFinal | (opcode & 0x0F));
  int n = ws_format::HeaderLengthFor(len);
  if (n == 2) {
    header[1] = static_cast<uint8_t>(len);
  } else if (n == 4) {
    header[1] = 126;
    header[2] = static_cast<uint8_t>(len >> 8);
    header[3] = static_cast<uint8_t>(len);
  } else {
    header[1] = 127;
    // Highest byte first: i = 0 shifts by 56 and i = 7 by 0. This form fills 10 bytes of header.
    for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<uint8_t>(len >> (8 * (7 - i)));
  }
  *header_len = n;
}
