/*
 * Defines the process-wide gflags of the RPC layer with their defaults and help texts, one for
 * each declaration in the header.
 */
#include "rpc/flags.h"

#include <gflags/gflags.h>

// 64 MiB, or 67108864 bytes; the product still fits the int it is computed in, while a default of
// 2 GiB or more would need a wider first factor.
DEFINE_uint64(max_body_size, 64 * 1024 * 1024,
              "Maximum size of a packet body; a larger packet is refused and its connection closed");
DEFINE_int64(socket_max_unwritten_bytes, 64 * 1024 * 1024,
             "A write fails with EOVERCROWDED when the connection already holds more unwritten bytes");
DEFINE_int32(idle_timeout_second, 10,
             "Pooled client connections idle for so many seconds are closed (<= 0: never)");
DEFINE_int32(max_connection_pool_size, 100, "Maximum idle pooled connections kept per channel");
DEFINE_bool(usercode_in_pthread, false,
            "Run server methods on the backup thread pool, whose queue is bounded by "
            "usercode_backup_threads * max_pending_in_each_backup_thread, instead of in "
            "place on the I/O threads (set it when methods block)");
DEFINE_int32(usercode_backup_threads, 5, "Threads of the backup pool (usercode_in_pthread)");
// With the defaults the queue bound is 5 * 10 = 50 calls for the pool as a whole.
DEFINE_int32(max_pending_in_each_backup_thread, 10,
             "Queued requests allowed per backup thread before new ones are refused with ELIMIT");
// On a machine with 8 cores the default gives 8 server threads and 8 client threads. A change
// after the first use has no effect.
DEFINE_int32(event_dispatcher_num, 0,
             "Number of I/O threads for server connections, and as many again for client "
             "connections (0: the number of cores); read once at first use");
DEFINE_int32(connect_timeout_ms, 200,
             "Connect time-out of channels whose options do not set one");
DEFINE_int32(ha_channel_check_interval, 1,
             "seconds between consecutive health-checking of unaccessible sub channels inside "
             "ActiveStandbyChannel");
