"""A first look at tavrisk from Python."""
import tavrisk

print(tavrisk.__doc__)
print("version:", tavrisk.__version__)
print("classes:", tavrisk.__all__)
