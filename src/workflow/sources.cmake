# Sources of src/workflow.
