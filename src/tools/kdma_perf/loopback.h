// kdma_perf loopback: for cards whose logic returns the host-to-card
// stream on a card-to-host channel. Blocks of the seeded random stream go
// down the h2c channel from one thread while another reads them back from
// the c2h channel and compares them.
//   kdma_perf loopback <H2C>:<C2H> [--size SIZE] [--count N | --time S]
//                      [--seed S] [--show N] [OPTIONS]
#ifndef KDMA_PERF_LOOPBACK_H
#define KDMA_PERF_LOOPBACK_H

// argv[1] is "loopback". Returns kdma_perf's status: 0 every block came
// back as sent, 1 a mismatch, a failed request, a time limit or an
// interruption, 2 a usage error or a set-up failure.
int LoopbackMain(int argc, char** argv);

#endif
