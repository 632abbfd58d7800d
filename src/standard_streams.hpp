#pragma once

// Makes the standard streams safe to write to whatever state the process was
// started in: descriptors 0, 1 and 2 that are closed are opened on /dev/null,
// so that no later descriptor (such as the X connection) takes their place,
// and SIGPIPE is ignored, so that a write to a pipe nobody reads fails
// instead of killing the process.
void protectStandardStreams();
