// Where the stand-in agent host keeps its records and takes its script from;
// shared with the tests that read and steer it.
//
//   ready           exists while the host listens for messages
//   NNNN.msg        every message received, byte-exact, numbered 0001, 0002,
//                   ... in the order the connections arrived
//   answers/<ID>    the exact reply to a message whose Get/Set/View has that ID
//   answers/<ID>.silent
//                   keep such a connection open without answering
//   reloads         one line per SIGHUP (a reload of the settings): the
//                   sender's pid
//   register-on-reload
//                   while it exists, a reload registers the agent when
//                   Agent.ini names a server ([Network] QKCM_Server): the
//                   activation flag is made before the reload is recorded
//   unregister-calls
//                   one line per run as "entity -U": its arguments, a blank,
//                   and "LD_LIBRARY_PATH=" with that variable's value
//   unregister-status
//                   exit status of "entity -U" (decimal; 0 when missing);
//                   with 0 the agent is no longer active and the activation
//                   flag is removed
#ifndef VNLX_PLATFORM_ENTITY_RECORDS_H
#define VNLX_PLATFORM_ENTITY_RECORDS_H

#define ENTITY_RECORDS_DIR  "/run/vnlx-standins/entity"
#define ENTITY_READY_FILE   ENTITY_RECORDS_DIR "/ready"
#define ENTITY_ANSWERS_DIR  ENTITY_RECORDS_DIR "/answers"
#define ENTITY_RELOADS_FILE ENTITY_RECORDS_DIR "/reloads"
#define ENTITY_REGISTER_SWITCH ENTITY_RECORDS_DIR "/register-on-reload"
#define ENTITY_UNREGISTER_CALLS ENTITY_RECORDS_DIR "/unregister-calls"
#define ENTITY_UNREGISTER_STATUS ENTITY_RECORDS_DIR "/unregister-status"

#endif
