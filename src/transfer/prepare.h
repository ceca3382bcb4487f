#ifndef KDMA_TRANSFER_PREPARE_H
#define KDMA_TRANSFER_PREPARE_H

// Makes the transfer buffer and settles the length: a receive buffer for
// reads (4 bytes when no length was given); for writes the -f file's bytes
// or the DATA bytes. False after the reason has been printed.
bool PrepareTransferBuffer(void);

#endif
