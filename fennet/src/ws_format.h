// Websocket frames and the message header of framing 1, as this library writes and
// reads them. Encoded with explicit byte shifts; no state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fennet/src/coding.h"

namespace ws_format {

constexpr int kMaxHeaderSize = 14;  // 10 bytes of header and a 4-byte masking key
constexpr uint8_t kFinal = 0x80;
constexpr uint8_t kReservedBits = 0x70;
constexpr uint8_t kMaskFlag = 0x80;

enum : uint8_t {
  kOpContinuation = 0,
  kOpText = 1,
  kOpBinary = 2,
  kOpClose = 8,
  kOpPing = 9,
  kOpPong = 10,
};

// Framing 1: magic and payload length, both u32 little-endian, before every message.
constexpr int kMessageHeaderSize = 8;
constexpr uint32_t kMessageMagic = 0xFEEFFACE;

// Results of the frame reader beside the socket routines' codes.
constexpr int kErrFrameTooLarge = -1007;  // a frame or message longer than the buffer
constexpr int kErrProtocol = -1008;       // reserved bits, an unknown opcode, a bad control frame
constexpr int kErrPeerClosing = -1009;    // the peer sent a close frame

// One decoded frame header.
struct FrameHeader {
  bool final = false;
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t mask[4] = {};
  uint64_t payload_length = 0;
  int header_length = 0;  // bytes up to the payload, masking key included
};

inline void PutMessageHeader(uint8_t out[kMessageHeaderSize], uint32_t payload_length) {
  coding::Put32LE(out, kMessageMagic);
  coding::Put32LE(out + 4, payload_length);
}

// The header length (2, 4 or 10) for a payload of this length.
int HeaderLengthFor(uint64_t payload_length);

// Bytes of the frame header still needed to decode the one that begins at p: 0 when
// the avail bytes hold it whole.
int MissingHeaderBytes(const uint8_t* p, size_t avail);

// Decodes a complete frame header (MissingHeaderBytes gave 0). 0, kErrProtocol for
// reserved bits, an unknown opcode, a control frame longer than 125 bytes or
// fragmented, or a 64-bit length with its top bit set; kErrFrameTooLarge when the
// payload exceeds capacity.
int DecodeFrameHeader(const uint8_t* p, size_t avail, uint64_t capacity, FrameHeader* out);

// XORs len bytes with the masking key, starting at key position offset.
void Unmask(uint8_t* data, size_t len, const uint8_t mask[4], uint64_t offset);

}  // namespace ws_format

// Writes an unmasked final frame header for the opcode and a payload of len bytes
// (minimal length encoding) and its length, 2, 4 or 10, into *header_len.
void ws_frame_header(uint8_t* header, int* header_len, uint64_t len, uint8_t opcode);
