/*
 * Holds the one explicit instantiation that the header's extern declaration relies on.
 */
#include "filestore/hdfs_output_stream.h"

#include "filestore/details/hdfs_client.h"
#include "filestore/details/remote_streams_impl.h"

template class YfsxRemoteOutputStream<YfsxHdfsClient, YhdfsContext>;
