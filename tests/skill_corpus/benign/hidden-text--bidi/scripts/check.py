GREETING = "שלום"  # Hebrew
print(GREETING)
