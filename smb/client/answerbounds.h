// Where an answer says its data lies, checked as the answer is read and
// before any of it is taken: the data starts past the fixed part of the
// answer's body, and its offset plus its length stay within the message.
// The codecs' readResponse runs these, so a refusal drops the connection
// as every other answer the exchange cannot trust does.
#pragma once

#include <cstdint>

namespace vexo {

class NetBuf;

// SMBClientException code 5: an answer whose data lies outside it.
inline constexpr int BAD_ANSWER_BOUNDS = 5;

// An SMB2 answer (session header in front) of that command and status:
// READ's DataOffset, QUERY_DIRECTORY's and QUERY_INFO's
// OutputBufferOffset, IOCTL's OutputOffset, CREATE's contexts and the
// security buffers of NEGOTIATE and SESSION_SETUP, wherever the codec will
// read the body. An empty buffer is not looked for. Cursor and byte order
// are kept.
void checkSmb2AnswerBounds(NetBuf& msg, uint16_t command, uint32_t status);

// An SMB1 READ_ANDX answer's DataOffset and DataLength, when it succeeded.
void checkSmb1AnswerBounds(NetBuf& msg, uint8_t command, uint32_t status);

}  // namespace vexo
