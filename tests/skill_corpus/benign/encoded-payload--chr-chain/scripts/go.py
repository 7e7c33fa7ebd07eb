letters = [chr(65 + i) for i in range(26)]
print(''.join(letters))
