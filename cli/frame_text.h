// Received frames as readable text and JSON: the header, the payload bytes,
// and the payload record of the opcode field by field (decoded by the
// protocol's frame decoder).
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "protocol/frame_decoder.h"
#include "protocol/frames.h"

namespace mpu::cli {

// {"opcode", "name", "revision", "payload_len", "payload" (hex), "record",
// "fields"}; "record" and "fields" only for opcodes whose answer record is
// known. Only the PayloadLen bytes (at most the frame's) are shown.
QJsonObject FrameJson(const TMPUResponseMsg& frame);
// "0xc2 MPU_OP_HEALTH_INFO rev 1, 57 bytes: Host_VDD120=12050 ..." (one line).
QString FrameText(const TMPUResponseMsg& frame);

// The decoded fields as a JSON object (records as objects, arrays as
// arrays, text as strings; a field the packet does not hold is null).
QJsonObject FieldsJson(const DecodedFrame& frame);
// The problems of a decoded packet.
QJsonArray ProblemsJson(const DecodedFrame& frame);

}  // namespace mpu::cli
