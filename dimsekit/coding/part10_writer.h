// The Part-10 file writer's encoding step, shared by SaveDICOMFile and the
// durable file writer: the 132-byte block (128 x 00H, "DICM") goes out
// first, then the new meta group explicit VR little endian and the data set
// in the transfer syntax the meta group names, queued in the file's Buffer.
//   [00 x 128]["DICM"][(0002,0000) UL ...(0002,0010) UI syntax ... (0002,0016) AE title][data set]
// It neither opens, flushes nor closes the file.
#pragma once

#include <dimsekit/coding/buffer.h>
#include <dimsekit/coding/codec_service.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit {

const uint16_t SourceAETitleElement = 0x0016;  // (0002,0016) AE: who received or wrote the file

// Sends the preamble block through file's SendRaw. False when it did not leave.
bool WritePart10Preamble(Buffer& file);

// Replaces object's group 0002 by a new meta group for transferSyntaxUID
// (codec.BuildMetaGroup), adds (0002,0016) holding sourceAETitle when that
// is given and not empty, encodes the object into file's outgoing queue
// (codec.Dynamic_Encode from explicit VR little endian), and then sends the
// preamble block, so that it stands in the file before the queue is
// flushed. The object is drained. False when the encoder stopped (a
// transfer syntax it does not know) or the preamble did not leave.
bool EncodePart10File(CodecService& codec, DICOMObject* object, Buffer& file, const char* transferSyntaxUID,
                      const char* sourceAETitle);

}  // namespace dimsekit
