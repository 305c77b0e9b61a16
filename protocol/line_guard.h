// Line-fault guards: the sector exchange of sector_codec.h run so that a damaged,
// dropped or extra byte never puts the two sides out of step unnoticed. This header
// says how they work together and brings them all in; each concern has its own:
// line_timing.h (quiet, stalls, the look at what waits), send_guard.h, receive_guard.h
// (with LineRecord), completion_tail.h, and abandoned.h (the drop after ESC or Reset).
//
// The protocol has no sequence numbers: each side knows which sector a byte belongs to
// only by counting copies and replies. One reply too many or too few, and every later
// sector lands one place off with a good CRC. So our side keeps the count true:
//
// - Receiving, we answer only once a copy has stopped arriving. After a CRC mismatch the
//   rest of the copy is discarded until the line has been quiet for quiet_us(), and only
//   then goes NAK: the peer resends only after our reply, so the next byte is the start
//   of a fresh copy. A copy that stops mid-way (the decoder waits for bytes that never
//   come) fails after stall_us() of silence. Bytes still coming when a copy has decoded
//   well mean it was not the copy's end: that too is a failed attempt. A sector that has
//   failed once, and every sector while many recent attempts failed (LineRecord), is
//   taken only when two copies with a good CRC agree: on a line that damages copies,
//   one in 65,536 damaged copies has a matching CRC by chance.
// - Sending, a reply is read by nearest code (ACK and NAK differ in three bits: one bit
//   from ACK is ACK). After a refusal we let the copy finish crossing and the line go
//   quiet, so a second reply to the same copy is seen rather than taken for the answer
//   to the next one, then end whatever attempt the peer's decoder may be in with
//   end_partial_attempt(), so the copy that follows starts where its decoder starts.
//   Signs that an ACK may have been given to something other than the copy we sent (an
//   ACK sooner than the copy could have crossed a paced line, an ACK among the replies to
//   one copy, replies after an ACK, the bytes that end an attempt taken) go to
//   on_out_of_step: the transfer goes on, but cannot be called good. Refusals that
//   multiply while a damaged copy crosses are no such sign: the attempt's end brings both
//   sides back in step. A refusal, or a byte that is no ACK between replies, that the
//   bytes ending an attempt do not answer was the peer's completion byte: it has ended
//   its side, and so do we (SendEnd::peer_done). So has a peer whose next command
//   comes where a reply was due: the command is left unread for the command loop, and
//   nothing of ours goes out that it could take for an answer. A peer that answers
//   nothing for LINE_LOST_ROUNDS of attempt-ending rounds is gone too.
// - A copy the peer stopped short of (bytes lost or a run code damaged) may be
//   completed by the bytes that end an attempt with the very CRC we would have sent (a
//   zero sector's is 0000): the peer then took our sector on the same CRC check as any
//   copy, and that is no sign (filler_gave_our_crc()).
// - After the completion byte, a command may follow at once and is left for the command
//   loop; only what no conforming peer sends there, the rest of a shifted copy, marks the
//   result (completion_tail()).
// A clean exchange sends and waits exactly as the plain one does: the guards only look
// at what is already there until something goes wrong.
#pragma once

#include "protocol/abandoned.h"
#include "protocol/completion_tail.h"
#include "protocol/line_timing.h"
#include "protocol/receive_guard.h"
#include "protocol/send_guard.h"
