// Telling one conversation of a KCP id from an earlier one between the same two
// sockets. Every conversation numbers its segments from 0, so a segment of the old
// one fits the new one's windows; what sets them apart is the time stamp that every
// segment carries:
// - an acknowledgement echoes the stamp of the segment it acknowledges, and a record
//   stamps all it sends at or after its first_ts, which an opener makes later than
//   anything an earlier record of its context sent;
// - data and window segments carry the sender's own clock, so once a record knows the
//   stamp of the peer's first segment of this conversation (the hello for an incoming
//   record, the accept for an outgoing one) anything stamped earlier is older.
// An outgoing record takes nothing but acknowledgements until one of them has come
// back for its own segments: before that, the peer may still be answering from the
// old conversation. Both ends keep the segment layout and the control messages.
// REQUIRES for every function: the context mutex held.
#pragma once

#include <cstdint>

struct ArqConnection;

// Copies the segments of the datagram that belong to the record's conversation to out
// (room for len bytes) and gives their length; gives len without copying when every
// segment belongs (then out is not written). Learns the peer's first stamp on the way.
int arq_kcp_screen_locked(ArqConnection* conn, const char* datagram, int len, char* out);

// A hello repeated on an incoming record that has exchanged nothing but that hello and
// its unacknowledged accept: the peer has not heard the accept yet. Feeding the repeat
// to the engine (which acknowledges it and resends the accept) is then the same as
// starting afresh. Any other hello from the record's peer opens a new conversation.
bool arq_kcp_hello_repeated_locked(const ArqConnection* conn);
