// Plugs the Nimbo and S3 stores into the file-store manager of the process,
// so that their paths reach object stores instead of 13006.
#pragma once

// Registers both factories; safe to call more than once.
void yfsxRegisterObjectFileStores();
