// Scripted HTTP server on 127.0.0.1 for the network tests.
