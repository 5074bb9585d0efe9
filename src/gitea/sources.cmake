# Sources of src/gitea.
