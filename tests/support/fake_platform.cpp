// Filled in with the fake desktop.
