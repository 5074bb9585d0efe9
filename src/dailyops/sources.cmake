# Sources of src/dailyops.
