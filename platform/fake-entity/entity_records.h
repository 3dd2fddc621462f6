// Where the stand-in agent host keeps its records and takes its script from;
// shared with the tests that read and steer it.
//
//   ready           exists while the host listens for messages
//   NNNN.msg        every message received, byte-exact, numbered 0001, 0002,
//                   ... in the order the connections arrived
//   answers/<ID>    the exact reply to a message whose Get/Set/View has that ID
//   answers/<ID>.silent
//                   keep such a connection open without answering
#ifndef VNLX_PLATFORM_ENTITY_RECORDS_H
#define VNLX_PLATFORM_ENTITY_RECORDS_H

#define ENTITY_RECORDS_DIR  "/run/vnlx-standins/entity"
#define ENTITY_READY_FILE   ENTITY_RECORDS_DIR "/ready"
#define ENTITY_ANSWERS_DIR  ENTITY_RECORDS_DIR "/answers"

#endif
