// Process-wide settings of the RPC layer (gflags). They may be changed at run
// time; each is read when it is needed (e.g. max_body_size per packet).

#ifndef YELVO_RPC_FLAGS_H_
#define YELVO_RPC_FLAGS_H_

#include <gflags/gflags_declare.h>

DECLARE_uint64(max_body_size);
DECLARE_int64(socket_max_unwritten_bytes);
DECLARE_int32(idle_timeout_second);
DECLARE_int32(max_connection_pool_size);
DECLARE_bool(usercode_in_pthread);
DECLARE_int32(usercode_backup_threads);
DECLARE_int32(max_pending_in_each_backup_thread);
DECLARE_int32(event_dispatcher_num);
DECLARE_int32(connect_timeout_ms);
DECLARE_int32(ha_channel_check_interval);

#endif  // YELVO_RPC_FLAGS_H_
