/* The model's libraries share this include folder; it holds nothing. */
