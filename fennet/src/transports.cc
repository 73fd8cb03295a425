#include "fennet/src/transports.h"

int arq_noop_op(ArqConnection*) { return 0; }
int arq_noop_connect(ArqConnection*, ArqAddr, uint16_t) { return 0; }
