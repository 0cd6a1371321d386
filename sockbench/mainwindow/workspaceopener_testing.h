#pragma once

// Test seam of WorkspaceOpener: the time a batch may take, in milliseconds
// (0: one endpoint per batch, whatever the machine's speed). Returns the
// previous value.
namespace workspace::testing {
int SetBatchBudgetMs(int ms);
} // namespace workspace::testing
