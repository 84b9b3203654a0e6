# Message files: see the function defined below by the kernel part.
