// Replaced when the factory record lands.
