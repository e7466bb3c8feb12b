// Replaced when the control channel lands.
