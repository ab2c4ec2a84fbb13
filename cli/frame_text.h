// Received control frames as readable text and JSON: the header, the
// payload bytes, and the payload record of the opcode field by field.
#pragma once

#include <QJsonObject>
#include <QString>

#include "protocol/frames.h"

namespace mpu::cli {

// {"opcode", "name", "revision", "payload_len", "payload" (hex), "record",
// "fields"}; "record" and "fields" only for opcodes whose answer record is
// known. Only the PayloadLen bytes (at most the frame's) are shown.
QJsonObject FrameJson(const TMPUResponseMsg& frame);
// "0xC2 MPU_OP_HEALTH_INFO rev 1, 57 bytes: Host_VDD120=12050 ..." (one line).
QString FrameText(const TMPUResponseMsg& frame);

}  // namespace mpu::cli
