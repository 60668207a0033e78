#pragma once

// Which way a job moves the exchange data; it picks the run list, the event
// list and the wording of the lines the shared steps write.
enum class TJobDirection { Receive, Send };
