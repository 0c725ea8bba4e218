/*
 * Emits the template's code once, matching the header's extern declaration.
 */
#include "filestore/lkv_output_stream.h"

#include "filestore/details/lkv_client.h"
#include "filestore/details/remote_streams_impl.h"

template class YfsxRemoteOutputStream<YfsxLkvClient, YlkvContext>;
